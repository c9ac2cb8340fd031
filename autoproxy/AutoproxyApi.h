// The library is built with hidden visibility: it exports its COM entry points and the few
// functions and classes marked here, and keeps its classes and the COM layer's templates it
// instantiates to itself.
#pragma once

#define AUTOPROXY_API __attribute__((visibility("default")))
