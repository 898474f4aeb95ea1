// Calls every operation of a running kernel through the installed header.
#include <Tavix/Tavix.h>

#include "slots.h"
