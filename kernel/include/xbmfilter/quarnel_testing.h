/* Test-only view of the kernel: the ledger of live blocks and open handles, and planned
 * failures. The filter module never includes this header. */
#ifndef XBMFILTER_KERNEL_QUARNEL_TESTING_H
#define XBMFILTER_KERNEL_QUARNEL_TESTING_H

#include "xbmfilter/quarnel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuarnelOperation {
    QUARNEL_OP_ALLOC = 0,
    QUARNEL_OP_OPEN,
    QUARNEL_OP_READ,
    QUARNEL_OP_WRITE,
    QUARNEL_OP_SEEK,
    QUARNEL_OP_COUNT
} QuarnelOperation;

/* Process-wide counts: a test that ends with both at their starting values leaked nothing. */
QUARNEL_API int64_t QuarnelLiveBlocks(void);
QUARNEL_API int32_t QuarnelOpenHandles(void);

/* Makes the n-th call (1-based, counted from now) of that operation on the calling thread fail:
 * allocation returns null, open -1, read -1, seek -1, and a write stores half of what it was
 * given and reports that shorter count. n = 0 disarms it. Plans are per thread, so threads that
 * do not plan failures are never hit by another thread's plan. */
QUARNEL_API void QuarnelFailNth(QuarnelOperation operation, int64_t n);
QUARNEL_API void QuarnelFailNone(void);
/* How many calls of the operation the calling thread made since its last QuarnelFailNone. */
QUARNEL_API int64_t QuarnelCalls(QuarnelOperation operation);

#ifdef __cplusplus
}
#endif

#endif
