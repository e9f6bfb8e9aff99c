#include "convert/contours.h"
