// Placeholder: replaced by the real test host.
#include "test_host.h"
