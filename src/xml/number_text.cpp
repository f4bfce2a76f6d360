#include "xml/number_text.h"
