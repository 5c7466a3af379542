/* Stands in for a game's executable: only its Windows image header matters to the tests. */
int main(void) { return 0; }
