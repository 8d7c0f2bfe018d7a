# Adds every direct subfolder of `root` that has a CMakeLists.txt, in name order.
# A layer grows by adding a folder; no shared list has to be edited.
function(parlomi_add_subdirs root)
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/${root}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
            add_subdirectory("${child}")
        endif()
    endforeach()
endfunction()
