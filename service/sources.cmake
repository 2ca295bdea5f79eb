set(KESTRELON_SERVICE_MAIN service/main.cpp)
