/*
 * Defines the program-wide settings object, which starts out with the header's defaults.
 */
#include "settings.h"

Settings gSettings;
