// AppState's former place, kept only for the GTK backend's include until it names state/.
#pragma once

#include "state/app_state.hpp"
