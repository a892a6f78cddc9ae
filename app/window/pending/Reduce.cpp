/*
 * Every call to ReduceImage throws an Exception, and it reads none of its arguments.
 */
#include "Reduce.h"

#include "Exceptions.h"

void ReduceImage(TBitmap&, TBitmap&, TColor, TColor, const TReduceProgress&) {
    throw Exception("縮小処理がまだ組み込まれていません");
}
