set(SOURCES
    guidance.cpp
    guide_run.cpp
)
