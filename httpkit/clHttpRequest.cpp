/*
 * Hands AParent to QObject, so a given parent deletes the request.
 */
#include "clHttpRequest.h"

TclHttpRequest::TclHttpRequest(QObject *AParent) : QObject(AParent) {}
