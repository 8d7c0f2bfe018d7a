# Compiles through ccache when it is installed, so a fresh clone or a second checkout on the same
# machine reuses what an earlier build compiled. PARLOMI_CCACHE=OFF turns it off.
option(PARLOMI_CCACHE "Compile through ccache when it is installed" ON)
if(PARLOMI_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(PARLOMI_CCACHE_PROGRAM ccache)
    if(PARLOMI_CCACHE_PROGRAM)
        set(CMAKE_C_COMPILER_LAUNCHER "${PARLOMI_CCACHE_PROGRAM}")
        set(CMAKE_CXX_COMPILER_LAUNCHER "${PARLOMI_CCACHE_PROGRAM}")
    endif()
endif()
