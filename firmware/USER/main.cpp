/*
 * main.cpp - placeholder application: idles after the start-up.
 */
#include "varnok.h"

int main(void)
{
    for (;;) {
    }
}
