// The program of link checks: it only has to exist, what it links is the check.
int main() {
    return 0;
}
