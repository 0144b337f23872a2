/* SPDX-License-Identifier: MIT */
/*
 * GoogleTest compiles itself with exceptions, which the wasm32 C++ runtime is built
 * without. The test binaries of the wasm build never throw (failures are recorded, not
 * thrown); should one try, this ends the program instead of leaving a link error.
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

void *__cxa_allocate_exception(size_t size) { return malloc(size); }

void __cxa_throw(void *object, void *type, void (*destructor)(void *))
{
    (void)object;
    (void)type;
    (void)destructor;
    fputs("C++ exception thrown in a build without exceptions\n", stderr);
    abort();
}
