// An application with a tamper handler of its own and globals of every
// kind the start-up must initialise: non-zero words, zero words, a byte and
// a halfword table. The host tests stop at the first instruction of main and
// compare RAM with these initial values.
#include "varnok.h"

extern "C" {

volatile uint32_t tamper_events = 0;
volatile uint32_t boot_marker = 0xC0FFEE01;
uint16_t halfwords[5] = {0x1234, 0x0000, 0xFFFF, 0x8001, 0x00A5};
uint8_t odd_byte = 0x5A;
volatile uint32_t checksum = 0; // main's use of the globals keeps them in the image

void TAMPER_IRQHandler(void)
{
    tamper_events = tamper_events + 1;
}

} // extern "C"

int main(void)
{
    uint32_t sum = boot_marker + odd_byte;
    for (uint16_t h : halfwords) {
        sum += h;
    }
    checksum = sum;
    __LOOP_FOREVER();
}
