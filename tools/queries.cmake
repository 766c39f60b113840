# Tool queries (driver version, in-use check), naming tables, hexValue and the
# UTF-8 scanners they share.
target_sources(hxwwan_core PRIVATE
  utf8_cursor.cpp
  lsof_parse.cpp
  hex_value.cpp
  naming_tables.cpp
  driver_version_query.cpp
  modem_in_use_check.cpp)
