# Cross build for Windows x64 with Debian's mingw-w64 (make windows). The
# POSIX thread model: the win32 one has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers only from the Windows side: the mingw-w64 root (zlib
# among them) and the OpenSSL that scripts/build-openssl-mingw caches; programs
# from the build machine.
set(MEVO_OPENSSL_MINGW /var/cache/mevo-deps/openssl-mingw)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${MEVO_OPENSSL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR ${MEVO_OPENSSL_MINGW})
