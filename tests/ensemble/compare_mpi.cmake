# `kestrel ensemble` under mpirun against the same command in one process:
# the same exit status and the same output files, byte for byte.
# -DKESTREL=... -DMPIEXEC=... -DOUT=folder
file(MAKE_DIRECTORY ${OUT})
# As root (CI) and on fewer cores than ranks, as Open MPI's mpirun wants told.
set(mpirun ${MPIEXEC} --allow-run-as-root --oversubscribe)

function(compare name expected_status)
  set(arguments ${ARGN})
  execute_process(COMMAND ${KESTREL} ensemble ${arguments} --threads 3 --output ${OUT}/${name}
                  RESULT_VARIABLE single OUTPUT_VARIABLE single_out ERROR_VARIABLE single_err)
  execute_process(COMMAND ${mpirun} -np 4 ${KESTREL} ensemble ${arguments} --threads 2 --output ${OUT}/ranks_${name}
                  RESULT_VARIABLE ranks OUTPUT_VARIABLE ranks_out ERROR_VARIABLE ranks_err)
  if(NOT single EQUAL expected_status OR NOT ranks EQUAL expected_status)
    message(FATAL_ERROR "${name}: exit status ${single} alone, ${ranks} under mpirun (expected ${expected_status})\n"
      "${single_out}${single_err}\n${ranks_out}${ranks_err}")
  endif()
  if(NOT ranks_out MATCHES "4 ranks x 2 threads")
    message(FATAL_ERROR "${name}: not run on 4 ranks:\n${ranks_out}${ranks_err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${OUT}/ranks_${name} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${name}: the files of one process and of 4 ranks differ")
  endif()
  message(STATUS "${name}: the same file from one process and from 4 ranks")
endfunction()

# Stiff members of different cost; and members of which two fail.
compare(vdpol.h5 0 vdpol --sweep y1=0.5:2.5:40 --sweep y2=-1:1:10 --at 0:2:5)
compare(vdpol.csv 0 vdpol --sweep y1=0.5:2.5:40 --sweep y2=-1:1:10 --at 0:2:5)
compare(rober.h5 1 rober --sweep y2=0:1e300:3 --at 0:40:3)
