# decoder tests
