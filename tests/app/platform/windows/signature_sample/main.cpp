// A small program for the signature tests to sign.
int main() {
  return 0;
}
