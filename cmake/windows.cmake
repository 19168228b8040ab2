# The Windows edition (cross-built with cmake/mingw-w64.cmake): its dependencies, the application,
# the simulated engine and the tests that run under Wine. The top-level file hands over here for
# WIN32; the Linux path never reads this.
#
# Header-only libraries are the host's (through the toolchain's folder of links); zlib and libgcrypt
# are Debian's mingw-w64 packages; libcurl (Schannel), libzip and FreeType, and for the tests OpenSSL
# and cpp-httplib's header, come static from the prefix that scripts/windows-deps.sh builds.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(libzip CONFIG REQUIRED)
find_package(freetype CONFIG REQUIRED)

# Header-only libraries as imported targets of the names the Linux build gets from their packages.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(Boost::headers INTERFACE IMPORTED)
# Asio's sockets live in Winsock.
set_target_properties(Boost::headers PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# libzip's header imports its functions from a DLL unless told the library is static.
set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
add_library(Freetype::Freetype ALIAS freetype)
add_library(PkgConfig::LIBZIP ALIAS libzip::zip)

# libgcrypt over libgpg-error, both static (the import libraries beside them would need their DLLs).
find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
set_target_properties(Gcrypt::Gcrypt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPG_ERROR_LIBRARY};ws2_32")

# The Windows 10 API level (Asio's newer calls, child processes created inside their job) and
# libcurl linked statically, defined for every target so they can all share base's precompiled header.
add_compile_definitions(_WIN32_WINNT=0x0A00 CURL_STATICLIB)
# mingw's <time.h> offers the POSIX re-entrant calls (localtime_r, gmtime_r) only when asked.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# Without a futex, GCC 12's libstdc++ builds std::counting_semaphore (and so std::stop_callback,
# which waits on one when it is removed while its callback runs on another thread) on an atomic wait
# whose sleeper checks the value before taking a lock the waker never takes: a release that falls in
# between is lost and the acquirer sleeps for ever (a race later libstdc++ releases mend). Under
# Wine two threads handing a binary semaphore back and forth hang within seconds, and a stop request
# racing a stop-aware condition-variable wait ends the same way. This makes the semaphores use the
# threads library's own (winpthreads, a Windows semaphore), which does not lose a release.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

include(cmake/Embed.cmake)
add_subdirectory(src)
# The simulated engine, serving a named pipe, so the Windows application runs end to end.
add_subdirectory(tools/sim-engine)

if(MARVANE_TESTS)
  enable_testing()
  include(GoogleTest)
  # GoogleTest from Debian's source package, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  add_library(marvane_testsupport STATIC tests/support/tempdir.cpp)
  target_include_directories(marvane_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(marvane_testsupport PUBLIC marvane_base GTest::gtest)

  # The tests run under Wine (the toolchain's emulator); they are listed when ctest runs, so the
  # build itself never starts Wine.
  function(marvane_windows_test name)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    list(TRANSFORM T_UNPARSED_ARGUMENTS PREPEND ${PROJECT_SOURCE_DIR}/tests/)
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} marvane_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE MARVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      SIM_ENGINE_DIR="${CMAKE_BINARY_DIR}/bin/sim")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 60)
  endfunction()

  # The vendor-service stand-in (HTTPS over Asio and OpenSSL, OpenSSL from the dependency prefix),
  # in the test programs themselves as on Linux: the application's Schannel client talks to it over
  # loopback.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL REQUIRED)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES crypt32 ws2_32)
  add_subdirectory(tools/vendor-stand-in)

  # cpp-httplib's whole header (the tests' HTTP clients and fake servers), from the dependency prefix.
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${MARVANE_WINDOWS_DEPS}/include/httplib"
    INTERFACE_INCLUDE_DIRECTORIES "${MARVANE_WINDOWS_DEPS}/include/httplib"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

  marvane_windows_test(base_test base/text_test.cpp base/jsonw_test.cpp base/tasks_test.cpp base/crypto_test.cpp
    LIBS marvane_base)
  marvane_windows_test(draw_test draw/draw_test.cpp LIBS marvane_draw)
  marvane_windows_test(win32_platform_test platform/win32_platform_test.cpp LIBS marvane_platform marvane_tray)
  marvane_windows_test(core_test core/hub_test.cpp core/state_test.cpp core/profile_info_test.cpp
    core/profile_store_test.cpp core/profile_apply_test.cpp core/settings_test.cpp core/factory_test.cpp
    LIBS marvane_core)
  marvane_windows_test(ipc_test ipc/client_test.cpp LIBS marvane_ipc)
  marvane_windows_test(cheats_test core/cheats_test.cpp main/cheat_control_test.cpp LIBS marvane_real)
  marvane_windows_test(paths_test core/paths_test.cpp LIBS marvane_real)
  # The session's status, controller feedback and the Xbox runtime. The own console search's test
  # answers from further loopback addresses (127.0.0.2 and up), which Wine does not bind: Linux only.
  marvane_windows_test(engine_test core/status_test.cpp core/feedback_test.cpp core/xbox_test.cpp
    LIBS marvane_real)
  # Downloads, updates, packages and log shipping against the stand-in.
  marvane_windows_test(updater_test update/updater_test.cpp LIBS marvane_update vendor_stand_in)
  marvane_windows_test(package_test engine/package_test.cpp LIBS marvane_engine vendor_stand_in)
  marvane_windows_test(veyra_test core/veyra_test.cpp LIBS marvane_real vendor_stand_in)
  marvane_windows_test(engine_source_test core/engine_source_test.cpp LIBS marvane_real vendor_stand_in)
  marvane_windows_test(remotelog_test remotelog/shipper_test.cpp LIBS marvane_remotelog vendor_stand_in ZLIB::ZLIB
    psapi)
  # The overlays' drawing and rules; their windows' tests drive X11 and stay with the Linux build.
  marvane_windows_test(overlay_test overlay/control_overlay_test.cpp overlay/start_notice_test.cpp
    overlay/cheat_menu_test.cpp LIBS marvane_overlay marvane_core)
  marvane_windows_test(server_test server/gate_test.cpp server/api_test.cpp server/transport_test.cpp
    server/lookup_test.cpp LIBS marvane_server PkgConfig::HTTPLIB)
  # The other main tests start the real binary and stop it with POSIX signals: Linux only.
  marvane_windows_test(main_test main/flags_test.cpp main/watch_test.cpp main/engine_monitors_test.cpp
    LIBS marvane_main)
endif()
