target_sources(hxwwan_core PRIVATE preferences.cpp)
