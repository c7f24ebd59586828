# Runs pytest on TESTS with PYTHON. pytest's exit code 5 means it collected
# no test at all: a renamed file or a broken collection, never a pass.
execute_process(COMMAND ${PYTHON} -m pytest -q -p no:cacheprovider -rs ${TESTS}
  RESULT_VARIABLE rc)
if(rc EQUAL 5)
  message(FATAL_ERROR "pytest collected no tests from ${TESTS}")
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest failed on ${TESTS} (exit code ${rc})")
endif()
