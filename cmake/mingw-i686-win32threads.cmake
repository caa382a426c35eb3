# The module DLL itself is built with the win32 thread model: it uses no
# threads, and a statically linked winpthreads would take a thread-local
# storage slot on every load that no unload gives back, so a host that loads
# and unloads the module many times would run out of them.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
