# Compiles through ccache when it is installed, so a fresh clone or a second checkout on the same
# machine reuses what an earlier build compiled: paths are taken relative to the checkout, so the
# same sources in another folder hit the same cache entries. PARLOMI_CCACHE=OFF turns it off.
# A side project inside the checkout (the Windows build) sets PARLOMI_ROOT to the checkout, so
# that the sources it compiles from outside its own folder are taken relative too.
option(PARLOMI_CCACHE "Compile through ccache when it is installed" ON)
if(PARLOMI_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(PARLOMI_CCACHE_PROGRAM ccache)
    if(PARLOMI_CCACHE_PROGRAM)
        set(parlomi_ccache_base ${PROJECT_SOURCE_DIR})
        if(DEFINED PARLOMI_ROOT)
            set(parlomi_ccache_base ${PARLOMI_ROOT})
        endif()
        set(parlomi_launcher ${CMAKE_COMMAND} -E env
            CCACHE_BASEDIR=${parlomi_ccache_base} CCACHE_NOHASHDIR=true
            ${PARLOMI_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${parlomi_launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${parlomi_launcher})
    endif()
endif()
