/* The plain baseline of the start-up benchmark: a program that only starts and exits. */
int main(void) { return 0; }
