# The installation a user makes: a copy of python/ (so the source tree
# gets no build output), `pip install --no-build-isolation` into a fresh
# virtual environment that sees the system's packages (numpy, scipy from
# Debian; --no-index: nothing from the network), then the package imported
# and run from outside the source tree, where it must use the libraries it
# carries.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}/src PATTERN "__pycache__" EXCLUDE PATTERN "build" EXCLUDE
  PATTERN "*.egg-info" EXCLUDE)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (exit code ${rc}): ${command}")
  endif()
endfunction()

run(${PYTHON} -m venv --system-site-packages ${WORK}/venv)
run(${WORK}/venv/bin/python -m pip install --quiet --no-build-isolation --no-index ${WORK}/src)
# Run from the work folder with the build's library folder unset, so only
# what the installed package carries can serve.
run(${CMAKE_COMMAND} -E env --unset=KESTREL_LIBRARY_DIR --unset=PYTHONPATH
  ${WORK}/venv/bin/python ${SOURCE}/tests/installed_check.py)
