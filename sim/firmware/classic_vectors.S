/* Vectors, start-up and exception handlers of the classic ARM test firmware.
 * The core starts at 0 in Supervisor mode; newlib's start-up code (_start)
 * asks the debugger for the heap through semihosting before it sets up the
 * stacks, so every mode gets a stack here first. */
	.syntax unified
	.arm

/* count VAR, RA, RV: adds one to the word VAR (RA and RV are scratch). */
	.macro	count var, ra, rv
	ldr	\ra, =\var
	ldr	\rv, [\ra]
	add	\rv, \rv, #1
	str	\rv, [\ra]
	.endm

/* drop_request BIT, RA, RV: clears BIT in the interrupt request register. */
	.macro	drop_request bit, ra, rv
	ldr	\ra, =0x80000000
	ldr	\rv, [\ra]
	bic	\rv, \rv, #\bit
	str	\rv, [\ra]
	.endm

	.section .vectors, "ax"
	.global _vectors
_vectors:
	b	reset_handler
	b	undef_handler
	b	swi_handler
	b	pabt_handler
	b	dabt_handler
	b	.
	b	irq_handler
	b	fiq_handler

	.text
	.global reset_handler
reset_handler:
	ldr	r0, =__stack
	msr	cpsr_c, #0xD1		/* FIQ */
	sub	sp, r0, #0x3000
	msr	cpsr_c, #0xD2		/* IRQ */
	sub	sp, r0, #0x2C00
	msr	cpsr_c, #0xD7		/* Abort */
	sub	sp, r0, #0x2800
	msr	cpsr_c, #0xDB		/* Undefined */
	sub	sp, r0, #0x2400
	msr	cpsr_c, #0xD3		/* Supervisor */
	sub	sp, r0, #0x2000
	/* Initialised data (and the RAM function) live in flash until copied. */
	ldr	r0, =__data_load
	ldr	r1, =__data_start
	ldr	r2, =__data_end
1:	cmp	r1, r2
	ldrlo	r3, [r0], #4
	strlo	r3, [r1], #4
	blo	1b
	b	_start

/* The target's own SWI handler: it runs when no debugger catches the SWI.
 * Semihosting calls nobody serves fail with -1 (SYS_HEAPINFO leaves its
 * block, so the start-up code takes its defaults); other SWIs are counted. */
swi_handler:
	stmfd	sp!, {r1-r3, lr}
	mrs	r1, spsr
	tst	r1, #0x20
	ldrhne	r2, [lr, #-2]
	andne	r2, r2, #0xFF
	ldreq	r2, [lr, #-4]
	biceq	r2, r2, #0xFF000000
	ldreq	r3, =0x123456
	movne	r3, #0xAB
	cmp	r2, r3
	ldr	r3, =swi_last_number
	str	r2, [r3]
	bne	2f
	count	swi_unserved_count, r3, r1
	cmp	r0, #0x16
	mvnne	r0, #0
	ldmfd	sp!, {r1-r3, pc}^
2:	count	swi_foreign_count, r3, r1
	ldmfd	sp!, {r1-r3, pc}^

/* Undefined instruction: counted and skipped. */
undef_handler:
	stmfd	sp!, {r0-r1}
	count	undef_count, r0, r1
	ldmfd	sp!, {r0-r1}
	movs	pc, lr

/* Data abort: counted, the aborted instruction skipped. LR is 8 bytes past
 * the aborted instruction in either state; a Thumb one is 2 bytes long. */
dabt_handler:
	stmfd	sp!, {r0-r1}
	count	dabt_count, r0, r1
	mrs	r0, spsr
	tst	r0, #0x20
	subne	lr, lr, #2
	ldmfd	sp!, {r0-r1}
	subs	pc, lr, #4

/* Prefetch abort: counted; the only code that jumps into nowhere is
 * jump_away, so the handler resumes there, in ARM state. */
pabt_handler:
	stmfd	sp!, {r0-r1}
	count	pabt_count, r0, r1
	mrs	r0, spsr
	bic	r0, r0, #0x20
	msr	spsr_cxsf, r0
	ldmfd	sp!, {r0-r1}
	ldr	lr, =pabt_resume
	movs	pc, lr

/* IRQ and FIQ come from the interrupt request register at 0x80000000 (bit 0
 * IRQ, bit 1 FIQ): counted, the request dropped, and the spinning branch
 * they came before skipped. LR is 4 bytes past that branch in either state;
 * a Thumb one is 2 bytes long. */
irq_handler:
	stmfd	sp!, {r0-r1}
	drop_request	1, r0, r1
	count	irq_count, r0, r1
	mrs	r0, spsr
	tst	r0, #0x20
	subne	lr, lr, #2
	ldmfd	sp!, {r0-r1}
	movs	pc, lr

fiq_handler:
	drop_request	2, r8, r9
	count	fiq_count, r8, r9
	mrs	r8, spsr
	tst	r8, #0x20
	subne	lr, lr, #2
	movs	pc, lr

/* jump_away(address): a branch to `address` (bit 0 set: in Thumb state),
 * where no memory answers the fetch; the prefetch-abort handler comes back
 * to pabt_resume. */
	.global	jump_away
	.type	jump_away, %function
jump_away:
	stmfd	sp!, {r4, lr}
	bx	r0
	.global	pabt_resume
pabt_resume:
	ldmfd	sp!, {r4, pc}

/* raise_and_wait_arm/_thumb(register, lines): writes the interrupt request
 * register and spins on one branch until the interrupt's handler skips it. */
	.global	raise_and_wait_arm
	.type	raise_and_wait_arm, %function
raise_and_wait_arm:
	str	r1, [r0]
	.global	interrupted_arm
interrupted_arm:
	b	interrupted_arm
	bx	lr
	.ltorg

	.thumb
	.global	raise_and_wait_thumb
	.type	raise_and_wait_thumb, %function
	.thumb_func
raise_and_wait_thumb:
	str	r1, [r0]
	.global	interrupted_thumb
interrupted_thumb:
	b	interrupted_thumb
	bx	lr
	.arm
