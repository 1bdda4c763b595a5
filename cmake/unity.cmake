# Unity builds that keep to a folder.
#
# A unity build compiles a few source files as one unit, so a large header is parsed once per
# unit instead of once per file. The price is that the files of a unit share one scope: two
# file-private definitions of one name (in an anonymous namespace, `static`, or a namespace-scope
# constant) compile apart and fail together. With CMake's own batches, which files meet depends
# on their position in the whole target's list, so one added file can bring two old ones
# together.
#
# larkspan_unity_by_folder(<target> [BATCH <n>]) puts each C++ source of <target> into a unit
# with files of its own folder only, at most <n> (default 8) to a unit, in the order the target
# lists them. Files of one folder are of one part of the program and are read together;
# scripts/check-unity.py holds the stricter rule, checked for the whole target whatever its
# units: a file-private name is defined in one file of a target only. For that check the
# function writes the target's sources, one absolute path a line, to
# <build>/unity/<target>.sources.
#
# Call it once the target has all its sources: a source added later is compiled on its own.
# -DLARKSPAN_UNITY=OFF compiles every file on its own (the lists are still written).
option(LARKSPAN_UNITY "Compile up to eight files of one folder as one unit" ON)

# Written afresh at each configure, so that no list outlives its target.
file(REMOVE_RECURSE "${PROJECT_BINARY_DIR}/unity")

function(larkspan_unity_by_folder target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT U_BATCH)
    set(U_BATCH 8)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(listed)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
      OUTPUT_VARIABLE path)
    list(APPEND listed "${path}")
    # The unit's name: the folder relative to the project (a valid file name), then the index of
    # the batch within that folder.
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(RELATIVE_PATH folder BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
    string(MAKE_C_IDENTIFIER "${folder}" folder_id)
    if(NOT DEFINED count_${folder_id})
      set(count_${folder_id} 0)
    endif()
    math(EXPR batch "${count_${folder_id}} / ${U_BATCH}")
    math(EXPR count_${folder_id} "${count_${folder_id}} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target}
      PROPERTIES UNITY_GROUP "${folder_id}_${batch}")
  endforeach()
  if(LARKSPAN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
  list(JOIN listed "\n" listing)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/unity/${target}.sources"
    CONTENT "${listing}\n" @ONLY)
endfunction()
