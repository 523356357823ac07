# The libraries that the module stands on: quorlet_libcrypto, quorlet_pcsc, quorlet_boost_dll and
# Threads::Threads.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# The module makes its engine OpenSSL's default, so it carries a libcrypto of its own. A binary
# that must share its host's instead sets the target property QUORLET_SHARED_LIBCRYPTO.
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
add_library(quorlet_libcrypto INTERFACE)
target_include_directories(quorlet_libcrypto SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
target_link_libraries(quorlet_libcrypto INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:QUORLET_SHARED_LIBCRYPTO>>,crypto,OpenSSL::Crypto>)
if(WIN32)
    set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
endif()
# ENGINE and the low-level RSA and EC functions are deprecated in 3.0 but have no replacement there.
target_compile_definitions(quorlet_libcrypto INTERFACE OPENSSL_SUPPRESS_DEPRECATED)

add_library(quorlet_pcsc INTERFACE)
if(WIN32)
    target_link_libraries(quorlet_pcsc INTERFACE winscard)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(PCSC REQUIRED IMPORTED_TARGET GLOBAL libpcsclite)
    target_link_libraries(quorlet_pcsc INTERFACE PkgConfig::PCSC)
endif()

# Boost.DLL is only headers, so a cross build uses the build machine's. It must not see their neighbours.
find_path(QUORLET_BOOST_ROOT boost/dll/shared_library.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/boost)
file(CREATE_LINK ${QUORLET_BOOST_ROOT}/boost ${PROJECT_BINARY_DIR}/boost/boost SYMBOLIC)
add_library(quorlet_boost_dll INTERFACE)
target_include_directories(quorlet_boost_dll SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/boost)
target_compile_definitions(quorlet_boost_dll INTERFACE BOOST_DLL_USE_STD_FS)
target_link_libraries(quorlet_boost_dll INTERFACE ${CMAKE_DL_LIBS})
