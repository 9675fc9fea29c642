# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake: compresses FILE as Debian
# wants it (best compression, no name and no time in the header), so that the
# same input always gives the same bytes.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${INPUT}")
endif()
