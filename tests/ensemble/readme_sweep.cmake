# The README's ensemble example as it is shown there, on fewer members: the
# sweep of the predator-prey model into an HDF5 file, then the plot script.
# -DKESTREL=... -DPYTHON=... -DSOURCE=top of the tree -DOUT=folder
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${KESTREL} ensemble ${SOURCE}/examples/models/predator_prey.toml
                        --sweep capacity=0.5:6:60 --at 100:200:101 --output ${OUT}/sweep.h5
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kestrel ensemble: exit status ${status}\n${out}${err}")
endif()
file(REMOVE ${OUT}/sweep.png)
execute_process(COMMAND ${PYTHON} ${SOURCE}/examples/ensembles/predator_prey_bifurcation.py
                        ${OUT}/sweep.h5 ${OUT}/sweep.png
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS ${OUT}/sweep.png)
  message(FATAL_ERROR "the plot script: exit status ${status}\n${out}${err}")
endif()
message(STATUS "the README's sweep and its plot: ${OUT}/sweep.png")
