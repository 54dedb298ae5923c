// The answers a host's callbacks may give, with what the entry points must
// make of each: the unit tests, the differential tests and the check of the
// DLL under Wine all run these same tables. Values at the ends of the 32-bit
// range and the module's own codes (1, 105) are among them, because a
// private signal of the module's that shares the range with the host's
// answers would let one pass for the other.
//
// Plain numbers only, no module header: the DLL check reads the module
// through raw bytes alone.
#ifndef INGRRLE_TESTS_HOST_ANSWERS_H
#define INGRRLE_TESTS_HOST_ANSWERS_H

#include <stdint.h>

// The RowCallback answers for row ANSWERED_ROW (and FLT_OK, 1, for every
// other row) of an image of ANSWER_IMAGE_ROWS rows. Exactly 1 goes on;
// below 0 comes back unchanged; 0 and any other positive value, 105 (the
// decoder's "need more") included, give FLT_BAD_FORMAT (-9).
struct RowAnswerCase {
    int32_t answer;
    int32_t loadResult;
    int32_t rowsDelivered;
};

constexpr int32_t ANSWER_IMAGE_ROWS = 3;
constexpr int32_t ANSWERED_ROW = 1;

constexpr RowAnswerCase ROW_ANSWERS[] = {
    {1, 1, 3},
    {0x7fffffff, -9, 2},
    {0x7ffffffe, -9, 2},
    {INT32_MIN, INT32_MIN, 2},
    {INT32_MIN + 1, INT32_MIN + 1, 2},
    {2, -9, 2},
    {105, -9, 2},
    {0, -9, 2},
    {-1, -1, 2},
};

// The GetRow answers for row ANSWERED_ROW (1 for the others) of a source of
// ANSWER_IMAGE_ROWS rows: 1 or more is success, anything below comes back
// from fltSave unchanged after the teardown, and no later row is asked for.
struct GetRowAnswerCase {
    int32_t answer;
    int32_t saveResult;
    int32_t getRowCalls;
};

constexpr GetRowAnswerCase GET_ROW_ANSWERS[] = {
    {1, 1, 3},
    {INT32_MAX, 1, 3},
    {0x7ffffffe, 1, 3},
    {2, 1, 3},
    {105, 1, 3},
    {0, 0, 2},
    {-1, -1, 2},
    {INT32_MIN, INT32_MIN, 2},
    {INT32_MIN + 1, INT32_MIN + 1, 2},
};

// The BeginConversion answers: 1 or more goes on to a whole save of
// ANSWER_IMAGE_ROWS rows; anything below ends it at once, no file created,
// and fltSave returns it unchanged. EndConversion follows once either way.
struct BeginAnswerCase {
    int32_t answer;
    int32_t saveResult;
    bool fileCreated;
};

constexpr BeginAnswerCase BEGIN_ANSWERS[] = {
    {1, 1, true},
    {INT32_MAX, 1, true},
    {0x7ffffffe, 1, true},
    {2, 1, true},
    {105, 1, true},
    {0, 0, false},
    {-1, -1, false},
    {INT32_MIN, INT32_MIN, false},
    {INT32_MIN + 1, INT32_MIN + 1, false},
};

// The answers of a host's row sink (ihlReadAll) and row source
// (ihlWriteFile, ihlWriteStream) for one row, and what the host layer must
// return: exactly 1 goes on (IHL_OK, 1); anything below 0 comes back
// unchanged, the values the layer uses privately (-2001 to -2004) and its
// own result codes (-1003, -1004) among them; 0 and any other positive
// value give IHL_BAD_ARGUMENT (-1004). No later row is asked for.
struct LayerAnswerCase {
    int32_t answer;
    int32_t result;
};

constexpr int32_t LAYER_BAD_ARGUMENT = -1004;

constexpr LayerAnswerCase LAYER_ANSWERS[] = {
    {1, 1},
    {-1, -1},
    {-77, -77},
    {-2001, -2001},
    {-2002, -2002},
    {-2003, -2003},
    {-2004, -2004},
    {-1003, -1003},
    {-1004, -1004},
    {INT32_MIN, INT32_MIN},
    {INT32_MIN + 1, INT32_MIN + 1},
    {0, LAYER_BAD_ARGUMENT},
    {2, LAYER_BAD_ARGUMENT},
    {105, LAYER_BAD_ARGUMENT},
    {0x7ffffffe, LAYER_BAD_ARGUMENT},
    {INT32_MAX, LAYER_BAD_ARGUMENT},
};

#endif
