// A source for the targets that only hold the precompiled headers (cmake/Zelk.cmake).
