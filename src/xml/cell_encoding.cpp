#include "xml/cell_encoding.h"
