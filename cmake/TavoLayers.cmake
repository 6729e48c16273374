# The library's folders as layers.
#
# tavo_layer(FOLDER [BELOW FOLDER...] [LIBS LIBRARY...])
# Declares the object library tavo_<folder> (a dash becomes an underscore)
# for the library sources of FOLDER, which the folder's CMakeLists.txt adds
# with target_sources. BELOW names the folders FOLDER uses; each must be
# declared before it, so the order of the calls is the layer order. LIBS
# are the outside libraries FOLDER calls itself.
#
# Two things hold a folder to the folders it names:
#  - includes: its sources see, besides include/, only "FOLDER/..." and the
#    headers of the folders below it (each folder is reached through its
#    own view directory in the build tree, which the folder's target hands
#    on to its users), so an upward #include does not compile;
#  - calls: tavo_<folder>_layer is a shared library linked with
#    --no-undefined from FOLDER's objects and those of every folder below
#    it, so a call into a folder above (a declaration without an include)
#    does not link.
# The library's objects are built without exceptions and RTTI: nothing
# throws across the C interface, and nothing inside relies on either.
#
# After the last layer, TAVO_LAYER_TARGETS lists the object libraries and
# TAVO_LAYER_OBJECTS their objects, lowest first.

set(TAVO_LAYER_TARGETS)
set(TAVO_LAYER_OBJECTS)

function(tavo_layer folder)
  cmake_parse_arguments(ARG "" "" "BELOW;LIBS" ${ARGN})
  string(REPLACE "-" "_" id ${folder})
  set(target tavo_${id})

  add_library(${target} OBJECT)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_compile_definitions(${target} PUBLIC _GNU_SOURCE)

  # The view: a directory holding only a link named FOLDER to the folder.
  set(view ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<BUILD_INTERFACE:${view}>)

  set(closure ${target})
  set(libs ${ARG_LIBS})
  foreach(below IN LISTS ARG_BELOW)
    string(REPLACE "-" "_" below_id ${below})
    if(NOT TARGET tavo_${below_id})
      message(FATAL_ERROR "layer ${folder}: ${below} is not a layer declared below it")
    endif()
    target_link_libraries(${target} PUBLIC tavo_${below_id})
    get_property(below_closure GLOBAL PROPERTY TAVO_LAYER_CLOSURE_${below_id})
    get_property(below_libs GLOBAL PROPERTY TAVO_LAYER_LIBS_${below_id})
    list(APPEND closure ${below_closure})
    list(APPEND libs ${below_libs})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  list(REMOVE_DUPLICATES libs)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  set_property(GLOBAL PROPERTY TAVO_LAYER_CLOSURE_${id} ${closure})
  set_property(GLOBAL PROPERTY TAVO_LAYER_LIBS_${id} ${libs})

  set(objects)
  foreach(t IN LISTS closure)
    list(APPEND objects $<TARGET_OBJECTS:${t}>)
  endforeach()
  add_library(${target}_layer SHARED ${objects})
  target_link_libraries(${target}_layer PRIVATE ${libs})
  target_link_options(${target}_layer PRIVATE -Wl,--no-undefined)

  set(TAVO_LAYER_TARGETS ${TAVO_LAYER_TARGETS} ${target} PARENT_SCOPE)
  set(TAVO_LAYER_OBJECTS ${TAVO_LAYER_OBJECTS} $<TARGET_OBJECTS:${target}> PARENT_SCOPE)
endfunction()
