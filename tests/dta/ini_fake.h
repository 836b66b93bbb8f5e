// The parameter stand-in now lives with the shared test host.
#pragma once

#include "support/ini_fake.h"
