#include "xml/text_escape.h"
