// SPDX-License-Identifier: MIT
// The whole engine on one state, for the hosts, tools and tests outside the library:
// the state (engine_state.h), each module's functions on it, and the primitives' pair
// count. The library's own units include only the headers they use.
#ifndef ZQ_ENGINE_H
#define ZQ_ENGINE_H

#include "ZandrelQV.h"
#include "arch/fxp.h"
#include "engine_state.h"
#include "zandrelRMS.h"
#include "zandrelcomp_qv.h"

#endif
