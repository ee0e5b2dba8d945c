# The layer rule for headers: a file of src/LAYER/ includes headers only of its own layer and of
# the layers it links (directly or through another). The link check (src/CMakeLists.txt) finds a
# call into a higher layer; this finds the rest, a type or an inline function of a higher layer
# reached through its header, which no link would miss.
#   cmake -DSOURCE_DIR=<src> -DLINKS=<file setting LAYERS and LINKS_<layer>> -P CheckLayerIncludes.cmake
cmake_minimum_required(VERSION 3.25)
include(${LINKS})
set(faults "")
foreach(layer IN LISTS LAYERS)
  file(GLOB files ${SOURCE_DIR}/${layer}/*.hpp ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(path IN LISTS files)
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" included "${line}")
      if(included STREQUAL layer OR NOT included IN_LIST LAYERS OR included IN_LIST LINKS_${layer})
        continue()
      endif()
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${path})
      string(APPEND faults "  ${shown}: ${line} (${layer} does not link ${included})\n")
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Headers of layers that the including layer does not link:\n${faults}")
endif()
