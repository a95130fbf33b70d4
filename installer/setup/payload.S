/* The application image, included byte for byte: no multi-megabyte C array to compile. A read-only
   section of its own, which the build moves to a page boundary of the file. */
    .section .payload,"dr"
    .balign 16
    .globl installPayload
    .globl installPayloadEnd
installPayload:
    .incbin METERLYN_PAYLOAD_FILE
installPayloadEnd:
