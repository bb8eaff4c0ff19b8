#pragma once

#include "weburl/form_urlencoded.hpp"
#include "weburl/idna.hpp"
#include "weburl/url.hpp"
