# Fails when a source file includes a header from a layer above its own, or
# when a file outside image/ opens a file with BFD, asks BFD for a file's
# format, walks an archive or reads the symbol table: image/ is the one way
# into a file.
#
#   cmake -DSOURCE_DIR=<repo> [-DSTAMP=<file>] -P check_layers.cmake
#
# Each layer lists the folders its files may include from (its own and those
# below it).  The bottom: base/ (the warning sink, the heap, text helpers),
# json/, dsp/, then disasm/; above them image/ (opening, recognising, walking
# archives, sections, the symbol table) with the source lookup beside it in
# map/support/, map/commands/ and the front end map/cli/.  companion/ holds
# what the companion programs share (option tables, the argument loop, strict
# YAML reading) and needs nothing but base/.  The companions (diff/, report/,
# history/, stack/) stand beside the front end: they read the commands'
# models, never sextant's front end; report/ reads history/'s database for its
# trend view; diff/, report/ and history/ read stack/'s figures for budgets,
# the Stack tab and records (stack/ borrows only diff/'s table helpers, so the
# libraries still form no cycle).  Tests, tools, the benchmark and the fuzz
# targets sit on top and are not checked.
set(layers base json dsp disasm map/support image map/commands map/cli companion diff report history stack)
set(allowed_base base)
set(allowed_json base json)
set(allowed_dsp base dsp)
set(allowed_disasm base dsp disasm)
set(allowed_map/support base json dsp map/support image)
set(allowed_image base json dsp map/support image)
set(allowed_map/commands base json dsp disasm map/support image map/commands)
set(allowed_map/cli base json dsp disasm map/support image map/commands map/cli)
set(allowed_companion base companion)
set(allowed_diff base json dsp disasm map/support image map/commands companion diff stack)
set(allowed_report base json dsp disasm map/support image map/commands companion diff history report stack)
set(allowed_history base json dsp disasm map/support image map/commands companion diff history stack)
set(allowed_stack base json dsp disasm map/support image map/commands companion diff stack)

# The BFD calls that open a file, walk an archive, recognise a format or read
# the symbol table: only image/ makes them.
set(image_only_calls
    "bfd_(openr|fdopenr|openstreamr|openr_iovec|openr_next_archived_file|check_format[A-Za-z_]*|canonicalize_symtab)")

set(violations "")
foreach(layer ${layers})
  file(GLOB sources ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h)
  foreach(source ${sources})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${source})
    if(NOT layer STREQUAL "image")
      # Calls, not mentions: a name followed by "(" on a line that is not a comment.
      file(STRINGS ${source} calls REGEX "${image_only_calls}[ \t]*\\(")
      foreach(line ${calls})
        if(line MATCHES "^[ \t]*//")
          continue()
        endif()
        string(REGEX MATCH "${image_only_calls}" call "${line}")
        string(APPEND violations "  ${rel} (layer ${layer}) calls ${call}: only image/ opens files\n")
      endforeach()
    endif()
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      get_filename_component(folder "${header}" DIRECTORY)
      if(folder STREQUAL "")
        continue() # next to the including file
      endif()
      list(FIND allowed_${layer} "${folder}" found)
      if(found EQUAL -1)
        string(APPEND violations "  ${rel} (layer ${layer}) includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NOT violations STREQUAL "")
  message(FATAL_ERROR "includes reaching outside their layer, or files opened outside image/:\n${violations}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
