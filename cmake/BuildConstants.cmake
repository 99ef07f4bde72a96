# Settings of the build. The defaults are development values, plainly not a shop's:
# a shop build passes its own with -D on the first configure.
set(ORDAVINE_PROGRAM_KEY "DevOnlyProgKey01" CACHE STRING "16-character program key")
set(ORDAVINE_CIPHER_IV "0x0DE7DE7DE7001" CACHE STRING "Cipher IV constant: 0x and 13 hex digits")
set(ORDAVINE_DEFAULT_KEY "1029384756102938" CACHE STRING "Default cipher key: 16 decimal digits")
set(ORDAVINE_SENDANYWHERE_API_KEY "0000000000000000000000000000000000000000"
    CACHE STRING "Send Anywhere API key: 40 lower-case hex digits")
set(ORDAVINE_SERVER_URL "https://127.0.0.1/" CACHE STRING "Built-in order-server base address")
set(ORDAVINE_REPORT_URL "https://127.0.0.1/upload" CACHE STRING "Error-report endpoint")
set(ORDAVINE_OPERATOR_PASSCODE "5937" CACHE STRING "Station operator pass code (4 digits)")
set(ORDAVINE_INFO_URL "https://127.0.0.1/help/" CACHE STRING "Help page address")
set(ORDAVINE_QUENTAR_INFO_URL "https://127.0.0.1/quentar/help/"
    CACHE STRING "Help page address of the sister product, replaced by ours in station settings")
set(ORDAVINE_PRODUCT_NAME "Ordavine" CACHE STRING "Product name")
set(ORDAVINE_CA_FILE "" CACHE STRING
    "PEM file of the CAs that the network layer trusts (empty: the system's store)")

string(LENGTH "${ORDAVINE_PROGRAM_KEY}" _len)
if(NOT _len EQUAL 16)
  message(FATAL_ERROR "ORDAVINE_PROGRAM_KEY must be 16 characters")
endif()
if(NOT ORDAVINE_CIPHER_IV MATCHES "^0x[0-9A-Fa-f]+$")
  message(FATAL_ERROR "ORDAVINE_CIPHER_IV must be 0x followed by hex digits")
endif()
if(NOT ORDAVINE_DEFAULT_KEY MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "ORDAVINE_DEFAULT_KEY must be 16 decimal digits")
endif()
if(NOT ORDAVINE_OPERATOR_PASSCODE MATCHES "^[0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "ORDAVINE_OPERATOR_PASSCODE must be 4 decimal digits")
endif()

set(ORDAVINE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_CURRENT_LIST_DIR}/VMBuildConstants.h.in
               ${ORDAVINE_GENERATED_DIR}/VMBuildConstants.h @ONLY)
