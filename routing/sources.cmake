set(SOURCES
    guidance.cpp
)
