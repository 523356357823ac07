# The libraries that the module stands on: quorlet_libcrypto, quorlet_pcsc and Threads::Threads.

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
