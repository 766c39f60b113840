# Plug-in bundle resources and string tables, the driver-bundle lookup.
target_sources(hxplatform PRIVATE bundle.cpp)
