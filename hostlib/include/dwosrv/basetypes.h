#pragma once
// Everything of the library's foundation in one include.
#include "dwosrv/base64.h"
#include "dwosrv/buffer.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/guid.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/string.h"
#include "dwosrv/textutil.h"
#include "dwosrv/wstring.h"
