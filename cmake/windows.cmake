# The Windows build: the portable layers, the Windows bodies of the operating-system
# interface, the supports and the hosts (platform/windows, support/windows, hosts/windows) and
# the logic they share with the native unit tests (the win32/ folders), quilview.exe and the portable test programs, which run under wine as
# the cross-compiling emulator (scripts/test-windows.sh).
add_compile_definitions(_WIN32_WINNT=0x0600 WINVER=0x0600)

find_library(QV_ZLIB NAMES libz.a z REQUIRED)

# One static library per layer, lowest first, each linked against the one below it.
qv_subsystem(qv_foundation foundation)
qv_subsystem(qv_interfaces interfaces)
target_link_libraries(qv_interfaces PUBLIC qv_foundation)
qv_subsystem(qv_platform platform platform/win32 platform/windows)
target_link_libraries(qv_platform PUBLIC qv_interfaces user32 advapi32)
qv_subsystem(qv_support support support/win32 support/windows)
target_link_libraries(qv_support PUBLIC qv_platform ${QV_ZLIB})
qv_subsystem(qv_hosts hosts hosts/win32 hosts/windows)
target_link_libraries(qv_hosts PUBLIC qv_support)
qv_subsystem(qv_fs fs fs/fat fs/ntfs fs/ext2)
target_link_libraries(qv_fs PUBLIC qv_hosts)
qv_subsystem(qv_ui ui)
target_link_libraries(qv_ui PUBLIC qv_fs)
qv_subsystem(qv_views views)
target_link_libraries(qv_views PUBLIC qv_ui)
qv_subsystem(qv_structviews structviews)
target_link_libraries(qv_structviews PUBLIC qv_views)
qv_subsystem(qv_app app)
target_link_libraries(qv_app PUBLIC qv_structviews)

# What the test programs may reach: every layer.
add_library(qv_all INTERFACE)
target_link_libraries(qv_all INTERFACE qv_app)

add_executable(quilview app/main/main.cpp)
qv_program_source(quilview)
target_link_libraries(quilview PRIVATE qv_app)

if(QV_TESTS)
  enable_testing()
  # No layer needs a symbol of a higher one: each library linked whole with those below it.
  foreach(layer foundation interfaces platform support hosts fs ui views structviews app)
    add_executable(layer_link_${layer} ${CMAKE_SOURCE_DIR}/tests/layers/layer_link.cpp)
    target_link_libraries(layer_link_${layer} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qv_${layer}>")
    target_link_options(layer_link_${layer} PRIVATE -s)
  endforeach()
  # The console demo the console tests drive under tmux.
  add_executable(termdemo tests/ui/termdemo.cpp)
  qv_program_source(termdemo)
  target_link_libraries(termdemo PRIVATE qv_all)
  # What makes quilview.exe fault from outside in the console tests, as a signal does on Linux.
  add_executable(remote_fault tests/windows/remote_fault.cpp)

  # GoogleTest from the distribution's sources, built with the same compilers.
  set(QV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # The shared test helpers that need no Linux services.
  add_library(qv_testcommon_windows STATIC ${CMAKE_SOURCE_DIR}/tests/common/fake_driver.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/scripted_ui.cpp ${CMAKE_SOURCE_DIR}/tests/common/string_list.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/fake_console.cpp)
  target_include_directories(qv_testcommon_windows PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(qv_testcommon_windows PUBLIC qv_all gtest)

  # The portable test programs: those that need no shell tools, no host files, no child
  # processes of the Linux kind and no paths written with the Linux separator.
  set(QV_WINDOWS_TESTS
    foundation/test_arrays foundation/test_language
    foundation/test_numbers
    support/test_bitmap support/test_blocklist support/test_disk_geometry
    support/test_shortnames
    fs/ext2/test_ext2_checksums fs/ntfs/test_ntfs_lznt1
    views/test_key_modifiers
  )
  file(GLOB win32_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform/win32/test_*.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/win32/test_*.cpp ${CMAKE_SOURCE_DIR}/tests/hosts/win32/test_*.cpp)
  # The 9x volume decisions are fed with boot sectors made by mkfs.fat at test time.
  list(FILTER win32_tests EXCLUDE REGEX "test_dos_volumes")
  foreach(src ${win32_tests})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
    string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
    list(APPEND QV_WINDOWS_TESTS ${rel})
  endforeach()
  foreach(rel ${QV_WINDOWS_TESTS})
    string(REPLACE "/" "_" name "${rel}")
    add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/${rel}.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE qv_testcommon_windows qv_all gtest gtest_main)
    target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()

  # Programs on the real Win32 under wine, with their dd fixture on the scratch folder
  # that the test script maps as d:.
  set(QV_WINE_SCRATCH ${CMAKE_BINARY_DIR}/../wine-scratch CACHE PATH "The folder wine maps as d:")
  add_test(NAME windows_fixtures COMMAND bash -c
    "mkdir -p '${QV_WINE_SCRATCH}' && cd '${QV_WINE_SCRATCH}' && dd if=/dev/urandom of=dd.img bs=512 count=64 status=none && dd if=dd.img of=dd_10_4.bin bs=512 skip=10 count=4 status=none")
  set_tests_properties(windows_fixtures PROPERTIES FIXTURES_SETUP wine_scratch RESOURCE_LOCK wine_scratch)
  # Paris by season: the offset it has today, as the host's zone files say.
  execute_process(COMMAND env TZ=Europe/Paris date +%z OUTPUT_VARIABLE paris_zone
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(SUBSTRING "${paris_zone}" 1 2 paris_hours)
  string(SUBSTRING "${paris_zone}" 3 2 paris_minutes)
  math(EXPR paris_offset "${paris_hours} * 3600 + ${paris_minutes} * 60")
  # Images made by the Linux tools, opened from D: by the images test and checked by the
  # same tools afterwards.
  add_test(NAME windows_images_made COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/make_images.sh ${QV_WINE_SCRATCH})
  set_tests_properties(windows_images_made PROPERTIES FIXTURES_SETUP wine_images FIXTURES_REQUIRED wine_scratch
    RESOURCE_LOCK wine_scratch)
  add_test(NAME windows_images_checked COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/check_images.sh ${QV_WINE_SCRATCH})
  set_tests_properties(windows_images_checked PROPERTIES FIXTURES_CLEANUP wine_images RESOURCE_LOCK wine_scratch)
  file(GLOB windows_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform/windows/test_*.cpp)
  foreach(src ${windows_tests})
    get_filename_component(stem ${src} NAME_WE)
    set(name platform_windows_${stem})
    add_executable(${name} ${src})
    qv_program_source(${name})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE qv_all gtest gtest_main)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-TimeZone.*)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED wine_scratch
      RESOURCE_LOCK wine_scratch)
  endforeach()
  if(TARGET platform_windows_test_host_files)
    target_link_libraries(platform_windows_test_host_files PRIVATE qv_testcommon_windows)
  endif()
  if(TARGET platform_windows_test_images)
    set_tests_properties(platform_windows_test_images PROPERTIES FIXTURES_REQUIRED "wine_scratch;wine_images")
  endif()
  # The application shell's Windows branches, on the real Win32 as well.
  file(GLOB app_windows_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/app/windows/test_*.cpp)
  foreach(src ${app_windows_tests})
    get_filename_component(stem ${src} NAME_WE)
    set(name app_windows_${stem})
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE qv_all gtest gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()
  if(TARGET platform_windows_test_win32_real)
    foreach(zone "UTC;0" "Asia/Tokyo;32400" "Europe/Paris;${paris_offset}")
      string(REPLACE ";" "|" zone "${zone}")
      string(REGEX REPLACE "\\|.*" "" tz "${zone}")
      string(REGEX REPLACE ".*\\|" "" offset "${zone}")
      string(REPLACE "/" "_" tag "${tz}")
      add_test(NAME platform_windows_time_zone_${tag}
        COMMAND platform_windows_test_win32_real --gtest_filter=TimeZone.*)
      set_tests_properties(platform_windows_time_zone_${tag} PROPERTIES
        ENVIRONMENT "TZ=${tz};QV_EXPECTED_OFFSET=${offset}")
    endforeach()
  endif()
endif()
