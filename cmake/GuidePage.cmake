# One page of the user guide: cmark's HTML of a Markdown page inside the
# guide's template. Called with CMARK, IN, OUT, TEMPLATE, VERSION.
execute_process(COMMAND "${CMARK}" --unsafe --smart "${IN}"
                OUTPUT_VARIABLE BODY RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmark failed on ${IN}")
endif()
# The page's title is its first heading.
string(REGEX MATCH "<h1>([^<]*)</h1>" heading "${BODY}")
set(TITLE "${CMAKE_MATCH_1}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
