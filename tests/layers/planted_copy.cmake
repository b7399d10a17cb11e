# The layer check over a copy of the real tree: the copy as it is passes;
# with an upward include planted in json/, and a second opening of a file and
# a second reading of its symbol table planted in diff/, the check fails and
# names each.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch folder> -P planted_copy.cmake

file(REMOVE_RECURSE ${WORK_DIR})
foreach(folder base json dsp disasm image map companion diff report history stack)
  file(COPY ${SOURCE_DIR}/${folder} DESTINATION ${WORK_DIR})
endforeach()

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR}
                          -P ${SOURCE_DIR}/cmake/check_layers.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the unplanted copy is refused:\n${text}")
endif()

file(WRITE ${WORK_DIR}/json/planted.cpp
     "#include \"json/elements.h\"\n#include \"map/cli/options.h\"\n")
file(WRITE ${WORK_DIR}/diff/planted.cpp
     "#include <bfd.h>\n"
     "bfd *reopen(const char *path) { return bfd_openr(path, nullptr); }\n"
     "long reread(bfd *b, asymbol **s) { return bfd_canonicalize_symtab(b, s); }\n")
# A mention in a comment is no call.
file(WRITE ${WORK_DIR}/diff/mentions.cpp "// Only image/ calls bfd_openr(path, target).\n")
run_check(rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "the planted copy passes the check")
endif()
foreach(expected "json/planted.cpp (layer json) includes map/cli/options.h"
                 "diff/planted.cpp (layer diff) calls bfd_openr"
                 "diff/planted.cpp (layer diff) calls bfd_canonicalize_symtab")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check does not name `${expected}':\n${text}")
  endif()
endforeach()
string(FIND "${text}" "diff/mentions.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a comment is taken for a call:\n${text}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "both plants refused")
