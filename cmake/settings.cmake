# Addresses, names and keys fixed when the program is built, checked here so a
# wrong value fails the configure step instead of the running program.

# Remote addresses and names.
set(BRENVO_API_ROOT "https://api.brenvo.ru" CACHE STRING "Root of the maker's web service")
set(BRENVO_HOSTS_NAME "gta.brenvo.ru" CACHE STRING "Host name of the hosts-file entry")
set(BRENVO_APP_ID "ru.brenvo.launcher" CACHE STRING "Application identifier")
# The law texts: raw-file base of their public repository ("/main/koap.ini" follows it).
set(BRENVO_LAW_TEXTS_BASE "https://raw.githubusercontent.com/brenvo-rp/dirudoz" CACHE STRING
  "Raw-file base address of the law-text repository")
set(TISKEL_RELEASE_PUBKEY "" CACHE STRING "Release-signing public key (Base64, 32 bytes)")

# Client installation: the setup's download host and an optional pinned digest.
set(BRENVO_RAGE_DOWNLOAD_HOST "cdn.rage.mp" CACHE STRING
  "HTTPS host serving /public/files/RAGEMultiplayer_Setup.exe")
set(BRENVO_RAGE_SETUP_SHA256 "" CACHE STRING
  "SHA-256 (64 hex digits) the downloaded setup must have; empty: not pinned")
if(NOT BRENVO_RAGE_SETUP_SHA256 STREQUAL "" AND NOT BRENVO_RAGE_SETUP_SHA256 MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "BRENVO_RAGE_SETUP_SHA256 must be 64 hexadecimal digits")
endif()
string(LENGTH "${BRENVO_RAGE_SETUP_SHA256}" _setup_sha_len)
if(NOT _setup_sha_len EQUAL 0 AND NOT _setup_sha_len EQUAL 64)
  message(FATAL_ERROR "BRENVO_RAGE_SETUP_SHA256 must be 64 hexadecimal digits")
endif()

# The assistant's downloads: the model's file host and its mirror (the
# publisher's account segment included), the engine project's release base,
# and the SHA-256 of the two engine archives of release b10442. Without the
# real digests every engine archive is refused: it is never run unchecked.
set(BRENVO_AI_MODEL_HOST "https://huggingface.co/Qwen" CACHE STRING
  "Model host and account: /Qwen2.5-3B-Instruct-GGUF/resolve/main/... follows it")
set(BRENVO_AI_MODEL_MIRROR "https://hf-mirror.com/Qwen" CACHE STRING
  "The model's mirror, the same path following it")
set(BRENVO_AI_ENGINE_BASE "https://github.com/ggml-org/llama.cpp" CACHE STRING
  "Engine project: /releases/download/b10442/llama-b10442-bin-win-BUILD-x64.zip follows it")
set(BRENVO_AI_ENGINE_SHA256_VULKAN "" CACHE STRING
  "SHA-256 of llama-b10442-bin-win-vulkan-x64.zip (64 hex digits); empty refuses every archive")
set(BRENVO_AI_ENGINE_SHA256_CPU "" CACHE STRING
  "SHA-256 of llama-b10442-bin-win-cpu-x64.zip (64 hex digits); empty refuses every archive")
foreach(_digest BRENVO_AI_ENGINE_SHA256_VULKAN BRENVO_AI_ENGINE_SHA256_CPU)
  if(NOT ${_digest} STREQUAL "" AND NOT ${_digest} MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${_digest} must be 64 hexadecimal digits")
  endif()
  string(LENGTH "${${_digest}}" _digest_len)
  if(NOT _digest_len EQUAL 0 AND NOT _digest_len EQUAL 64)
    message(FATAL_ERROR "${_digest} must be 64 hexadecimal digits")
  endif()
endforeach()

# The release-signing key. A test build without a key of its own gets a fresh
# Ed25519 pair, made once per build folder; the private half stays there for
# the signing tool.
if(BRENVO_TESTING AND TISKEL_RELEASE_PUBKEY STREQUAL "")
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  set(BRENVO_TEST_RELEASE_KEY ${CMAKE_BINARY_DIR}/test-release-key.pem)
  if(NOT EXISTS ${BRENVO_TEST_RELEASE_KEY})
    execute_process(COMMAND ${OPENSSL_EXECUTABLE} genpkey -algorithm ed25519
                            -out ${BRENVO_TEST_RELEASE_KEY} RESULT_VARIABLE _keygen_rc)
    if(NOT _keygen_rc EQUAL 0)
      message(FATAL_ERROR "cannot generate the test release key")
    endif()
  endif()
  # The raw key is the last 32 bytes of the DER public key.
  execute_process(
    COMMAND sh -c "\"$0\" pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64"
            ${OPENSSL_EXECUTABLE} ${BRENVO_TEST_RELEASE_KEY}
    OUTPUT_VARIABLE _test_pubkey OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _test_pubkey MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "cannot read the test release key's public half")
  endif()
  # A normal variable: it shadows the empty cache value for this build only.
  set(TISKEL_RELEASE_PUBKEY "${_test_pubkey}")
elseif(NOT TISKEL_RELEASE_PUBKEY STREQUAL "" AND NOT TISKEL_RELEASE_PUBKEY MATCHES "^[A-Za-z0-9+/]{43}=$")
  message(WARNING "TISKEL_RELEASE_PUBKEY is not a 44-character Base64 key: updates will be refused")
endif()

# Page policy hosts and the built interface.
set(BRENVO_TELEGRAM_MEDIA_DOMAINS "telesco.pe;telegram-cdn.org;cdn-telegram.org" CACHE STRING
  "Telegram's three media domains; the page policy admits every subdomain of each")
set(BRENVO_TELEGRAM_WEB_HOST "t.me" CACHE STRING "Telegram's main web host (page images only)")
set(BRENVO_DIST_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH "The built interface (make ui builds it from ui/)")
string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://([^/:?#]+).*$" "\\1" BRENVO_API_HOST "${BRENVO_API_ROOT}")
list(LENGTH BRENVO_TELEGRAM_MEDIA_DOMAINS _tg_count)
if(NOT _tg_count EQUAL 3)
  message(FATAL_ERROR "BRENVO_TELEGRAM_MEDIA_DOMAINS must name three domains")
endif()
foreach(_host ${BRENVO_API_HOST} ${BRENVO_TELEGRAM_MEDIA_DOMAINS} ${BRENVO_TELEGRAM_WEB_HOST})
  if(NOT _host MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "not a host name for the page policy: '${_host}'")
  endif()
endforeach()
string(JOIN "\", \"" _tg_joined ${BRENVO_TELEGRAM_MEDIA_DOMAINS})
set(BRENVO_TELEGRAM_MEDIA_DOMAINS_CXX "\"${_tg_joined}\"")
if(NOT EXISTS ${BRENVO_DIST_DIR}/index.html)
  message(FATAL_ERROR "${BRENVO_DIST_DIR}/index.html is missing: build the interface first "
                      "(make ui, or: cd ui && npm ci && npm run build)")
endif()

# Community counters: the networks' addresses and the community's names.
set(BRENVO_TELEGRAM_CHANNEL "brenvo_rp" CACHE STRING "Telegram channel whose preview page is read")
set(BRENVO_DISCORD_WEB "https://discord.com" CACHE STRING "Discord's web address")
set(BRENVO_DISCORD_INVITE "brenvo" CACHE STRING "Discord invite code of the community")
set(BRENVO_VK_WEB "https://vk.com" CACHE STRING "VK's web address")
set(BRENVO_VK_NAME "brenvo_rp" CACHE STRING "Short name of the VK community")
foreach(_name ${BRENVO_TELEGRAM_CHANNEL} ${BRENVO_DISCORD_INVITE} ${BRENVO_VK_NAME})
  if(NOT _name MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "not a community name for an address path: '${_name}'")
  endif()
endforeach()

set(GEN_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${GEN_DIR}/brenvo/build_config.h @ONLY)

# The bounds of the handbook preferences, one file for the page and the core.
set(_limits_json ${CMAKE_SOURCE_DIR}/ui/src/shared/prefs-limits.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_limits_json})
file(READ ${_limits_json} _limits)
foreach(_pair "PREFS_TEXT_BYTES;textBytes" "PREFS_LIST_ITEMS;listItems" "PREFS_ITEM_BYTES;itemBytes")
  list(GET _pair 0 _var)
  list(GET _pair 1 _key)
  string(JSON ${_var} GET "${_limits}" ${_key})
  if(NOT ${_var} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "prefs-limits.json: ${_key} is not a positive integer: '${${_var}}'")
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/prefs_limits.h.in ${GEN_DIR}/brenvo/prefs_limits.h @ONLY)

# The keys a hotkey may be bound to, one table for the page's capture and the core's parser.
set(_hotkeys_json ${CMAKE_SOURCE_DIR}/ui/src/shared/hotkey-keys.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_hotkeys_json})
file(READ ${_hotkeys_json} _hotkeys)
string(JSON HOTKEY_FUNCTION_KEYS GET "${_hotkeys}" functionKeys)
if(NOT HOTKEY_FUNCTION_KEYS MATCHES "^[1-9][0-9]?$")
  message(FATAL_ERROR "hotkey-keys.json: functionKeys is not a small number: '${HOTKEY_FUNCTION_KEYS}'")
endif()
foreach(_part "modifiers;HOTKEY_MODIFIERS;^[a-z]+$" "names;HOTKEY_NAMES;^[A-Z]+$")
  list(GET _part 0 _key)
  list(GET _part 1 _var)
  list(GET _part 2 _pattern)
  set(${_var} "")
  string(JSON _n LENGTH "${_hotkeys}" ${_key})
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _name MEMBER "${_hotkeys}" ${_key} ${_i})
    string(JSON _code GET "${_hotkeys}" ${_key} ${_name})
    if(NOT _name MATCHES "${_pattern}" OR NOT _code MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "hotkey-keys.json: ${_key}: bad entry '${_name}': '${_code}'")
    endif()
    string(APPEND ${_var} "{\"${_name}\", ${_code}}, ")
  endforeach()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/hotkey_keys.h.in ${GEN_DIR}/brenvo/hotkey_keys.h @ONLY)
