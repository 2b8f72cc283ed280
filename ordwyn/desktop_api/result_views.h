// The result views live with the Spanish wording they compose; the agent's
// dispatcher reaches them here.
#ifndef ORDWYN_DESKTOP_API_RESULT_VIEWS_H_
#define ORDWYN_DESKTOP_API_RESULT_VIEWS_H_

#include "ordwyn/presentation/result_views.h"

#endif  // ORDWYN_DESKTOP_API_RESULT_VIEWS_H_
