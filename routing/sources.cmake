set(SOURCES
    route_lists.cpp
    route_calc.cpp
    route_chain.cpp
    route_start.cpp
    route_display.cpp
)
