#include "xml/column_letters.h"
