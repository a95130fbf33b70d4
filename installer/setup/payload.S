/* The application image, included byte for byte: no multi-megabyte C array to compile. */
    .section .rdata,"dr"
    .balign 16
    .globl installPayload
    .globl installPayloadEnd
installPayload:
    .incbin METERLYN_PAYLOAD_FILE
installPayloadEnd:
