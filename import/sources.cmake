set(SOURCES
    import_addr.cpp
    import_geom.cpp
    import_nodes.cpp
    import_osm.cpp
    import_sea.cpp
    import_tags.cpp
)
set(LIBS ZLIB::ZLIB BZip2::BZip2 EXPAT::EXPAT Threads::Threads)
