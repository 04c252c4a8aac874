// Static storage for the run's plan.
#include "base/run_plan.h"

RunPlan run_plan;
