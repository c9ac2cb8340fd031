// The library is built with hidden visibility, so that the inline parts of the COM layer's
// templates it instantiates (the module pointer and the module lock among them) bind to this
// library's own module and never to another server's copy. What it offers to others is marked
// here.
#pragma once

#define AUTOPROXY_API __attribute__((visibility("default")))
